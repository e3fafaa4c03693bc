// Turns a start frame into a short clip with Wan 2.2 and its Lightning LoRAs,
// saves the first frame to OUTPUT and every frame to FRAMES_DIR as
// frame_000.png, frame_001.png, ...
//
//   tempera_video_clip HOST PORT TRUST_FILE START_FRAME PROMPT OUTPUT
//                      FRAMES_DIR [NUM_FRAMES [WIDTH HEIGHT]]
//
// TRUST_FILE is the PEM file of the roots that the server's certificate must
// chain to ("" for gRPC's default roots); WIDTH and HEIGHT are pixels. Exit
// status 0 when frames were saved, 1 when the generation failed or returned
// nothing, 2 for bad arguments.
#include <charconv>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string_view>

#include "tempera/presets.h"
#include "tempera/tempera_client.h"

namespace {

int usage(std::string_view why) {
  std::cerr << "tempera_video_clip: " << why
            << "\nusage: tempera_video_clip HOST PORT TRUST_FILE START_FRAME PROMPT OUTPUT FRAMES_DIR"
               " [NUM_FRAMES [WIDTH HEIGHT]]\n";
  return 2;
}

bool parse_integer(std::string_view text, std::int64_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9 && argc != 11) return usage("wrong number of arguments");
  std::int64_t port = 0, num_frames = 33, width = 832, height = 448;
  if (!parse_integer(argv[2], port)) return usage("PORT must be an integer");
  if (argc > 8 && !parse_integer(argv[8], num_frames)) return usage("NUM_FRAMES must be an integer");
  if (argc > 9 && !(parse_integer(argv[9], width) && parse_integer(argv[10], height))) {
    return usage("WIDTH and HEIGHT must be integers");
  }

  try {
    tempera::TemperaClient client(argv[1], port, argv[3]);
    tempera::GenerationResult result =
        tempera::generate_video_clip(client, argv[4], argv[5], argv[6], num_frames, width, height);
    if (result.images.empty()) {
      std::cerr << "tempera_video_clip: the server returned no frame\n";
      return 1;
    }
    result.save_all(argv[7], "frame");
    std::cout << result.images.size() << " frames in " << result.elapsed_seconds << " s\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tempera_video_clip: " << e.what() << "\n";
    return 1;
  }
}
