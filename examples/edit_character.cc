// Edits a picture of a character with Qwen Image so that the person stays
// recognisably the same while the prompt changes the scene, and saves the
// first image the server returns.
//
//   tempera_edit_character HOST PORT TRUST_FILE REFERENCE PROMPT OUTPUT
//                          [STRENGTH [STEPS]]
//
// TRUST_FILE is the PEM file of the roots that the server's certificate must
// chain to ("" for gRPC's default roots). Exit status 0 when an image was
// saved, 1 when the generation failed or returned nothing, 2 for bad
// arguments.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "tempera/presets.h"
#include "tempera/tempera_client.h"

namespace {

int usage(std::string_view why) {
  std::cerr << "tempera_edit_character: " << why
            << "\nusage: tempera_edit_character HOST PORT TRUST_FILE REFERENCE PROMPT OUTPUT [STRENGTH [STEPS]]\n";
  return 2;
}

bool parse_integer(std::string_view text, std::int64_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool parse_number(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || argc > 9) return usage("wrong number of arguments");
  std::int64_t port = 0, steps = 4;
  double strength = 0.8;
  if (!parse_integer(argv[2], port)) return usage("PORT must be an integer");
  if (argc > 7 && !parse_number(argv[7], strength)) return usage("STRENGTH must be a number");
  if (argc > 8 && !parse_integer(argv[8], steps)) return usage("STEPS must be an integer");

  try {
    tempera::TemperaClient client(argv[1], port, argv[3]);
    tempera::GenerationResult result =
        tempera::edit_character_image(client, argv[4], argv[5], argv[6], strength, steps);
    if (result.images.empty()) {
      std::cerr << "tempera_edit_character: the server returned no image\n";
      return 1;
    }
    std::cout << "Done in " << result.elapsed_seconds << " s\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tempera_edit_character: " << e.what() << "\n";
    return 1;
  }
}
