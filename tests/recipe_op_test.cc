// "embed_settings" and the "recipe" op: the request's recipe written into
// every image of a protocol-2 generation in all three formats, read back by
// the program and by an outside reader, and the failures of reading it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/front_end_runs.h"
#include "support/image_replies.h"
#include "support/pictures.h"
#include "support/process.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "tempera/image_codec.h"
#include "tempera/image_recipe.h"
#include "tempera/version.h"
#include "tempera_internal/file_io.h"

namespace recipe_op_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tempera::ImageFormat;
using testing_support::RunResult;

class RecipeOpTest : public testing::Test {
 protected:
  // Builds a protocol-2 line from the request, runs the front end once with the trusting setup on
  // dir_, and requires an empty stderr. If stdout is not JSON, json::parse throws and the test
  // fails there.
  json run(json request) const {
    RunResult result =
        testing_support::run_front_end_on(testing_support::protocol_2_line(std::move(request), server_.port()),
                                          testing_support::trusting_setup(dir_.path()));
    EXPECT_EQ(result.err, "");
    return json::parse(result.out);
  }

  // Sends the "recipe" op for a path and returns the parsed answer.
  json recipe_of(const fs::path& path) const { return run({{"op", "recipe"}, {"path", path.string()}}); }

  // Compares decoded pixels, not file bytes, so an embedded recipe does not count as a difference.
  // The size check runs first, so std::equal never reads past the end of y.
  bool same_pixels(const std::string& a, const std::string& b) const {
    const tempera::RgbImage x = tempera::decode_image(a), y = tempera::decode_image(b);
    return x.size_bytes() == y.size_bytes() && std::equal(x.data(), x.data() + x.size_bytes(), y.data());
  }

  testing_support::TempDir dir_;
  testing_support::RunningStandin server_;
};

TEST_F(RecipeOpTest, EveryFormatCarriesTheRecipeAndKeepsItsPicture) {
  const json config = {{"seed", -1},
                       {"steps", 3},
                       {"hires_fix", true},
                       {"upscaler", "realesrgan_x2plus_f16.ckpt"},
                       {"guidance_scale", 4.5},
                       {"sampler", "EULER_A"}};
  // For PNG and JPEG the server sends the output's own format. For WebP it sends a PNG, which must
  // be re-encoded, so that file is never compared with the bytes sent.
  for (auto [name, format] : {std::pair{"a.png", ImageFormat::kPng}, std::pair{"a.jpg", ImageFormat::kJpeg},
                              std::pair{"a.webp", ImageFormat::kWebp}}) {
    SCOPED_TRACE(name);
    // The server sends a PNG or JPEG picture, in the output's format where it
    // can: then written as sent.
    const bool as_sent = format != ImageFormat::kWebp;
    const std::string sent = testing_support::encoded_picture(6, 4, as_sent ? format : ImageFormat::kPng);
    // Each format gets a fresh script whose generate call answers with this one picture.
    server_.service.set_script({.generate_replies = std::vector{testing_support::images_message({sent})}});
    const fs::path plain = dir_ / (std::string("plain.") + name), with = dir_ / name;

    // The first run has no embed_settings and gives the reference file the embedded one is checked
    // against.
    json answer = run({{"op", "generate"}, {"prompt", "a fox"}, {"config", config}, {"output_path", plain.string()}});
    ASSERT_EQ(answer["success"], true) << answer;
    if (as_sent) {
      // Without a recipe, a picture in the output's format is written byte for byte as sent.
      EXPECT_EQ(tempera::read_file(plain), sent);
    }

    answer = run({{"op", "generate"},
                  {"prompt", "a fox"},
                  {"negative_prompt", "blur"},
                  {"config", config},
                  {"embed_settings", true},
                  {"shared_secret", "s3cret"},
                  {"output_path", with.string()}});
    ASSERT_EQ(answer["success"], true) << answer;
    const std::string written = tempera::read_file(with);
    // file_size counts the bytes on disk, recipe included.
    EXPECT_EQ(answer["file_size"], written.size());
    EXPECT_TRUE(same_pixels(written, tempera::read_file(plain)));
    EXPECT_TRUE(same_pixels(written, sent) || !as_sent);

    json expected_config = config;
    // The config asks for seed -1, so the recipe must hold the seed the answer reports, not -1.
    expected_config["seed"] = answer["seed"];
    // shared_secret and output_path are left out: the recipe holds only the prompts, the config
    // and the program line.
    const json expected = {{"success", true},
                           {"prompt", "a fox"},
                           {"negative_prompt", "blur"},
                           {"config", expected_config},
                           {"program", std::string("tp_grpc_client ") + TEMPERA_VERSION_STRING}};
    EXPECT_EQ(recipe_of(with), expected);

    // What an outside reader shows: the recipe, and nothing of the run.
    testing_support::ProcessResult shown =
        testing_support::run_process("/usr/bin/exiftool", "", {.args = {"-b", "-Recipe", with.string()}});
    ASSERT_EQ(shown.status, 0) << shown.err;
    json recipe = json::parse(shown.out);
    // The stored recipe has no "success" member; it is added only so the comparison can reuse
    // `expected`.
    recipe["success"] = true;
    EXPECT_EQ(recipe, expected);
    // Neither the shared secret, the temporary directory nor the server's port may appear in the
    // stored text.
    for (const std::string& secret : {std::string("s3cret"), dir_.path().string(), std::to_string(server_.port())}) {
      EXPECT_EQ(shown.out.find(secret), std::string::npos) << secret;
    }
  }
  // The recipe of the prompts alone.
  const fs::path bare = dir_ / "bare.png";
  server_.service.set_script({});
  // A generate with no prompt and no config must still embed a recipe, with an empty config object
  // and an empty prompt.
  ASSERT_EQ(run({{"op", "generate"}, {"embed_settings", true}, {"output_path", bare.string()}})["success"], true);
  EXPECT_EQ(recipe_of(bare)["config"], json::object());
  EXPECT_EQ(recipe_of(bare)["prompt"], "");
}

TEST_F(RecipeOpTest, FilesWithoutAUsableRecipeFailClearly) {
  const std::string png = testing_support::encoded_picture(4, 4, ImageFormat::kPng);
  const std::string jpeg = tempera::embed_recipe(testing_support::encoded_picture(4, 4, ImageFormat::kJpeg), "{}");
  std::string broken_jpeg = jpeg;
  // The two bytes after the FF DB marker hold the segment length, high byte first. A high byte of
  // 0x7F claims at least 32512 bytes, far more than this 4x4 JPEG holds.
  broken_jpeg[broken_jpeg.find("\xFF\xDB") + 2] = '\x7F';  // a table longer than the file
  const fs::path sparse = dir_ / "sparse.png";
  testing_support::write_text_file(sparse, png);
  // The file becomes 1073741824 bytes, the PNG at its start and the rest a hole.
  fs::resize_file(sparse, std::uintmax_t{1} << 30);
  const fs::path fifo = dir_ / "fifo.png";  // opened without waiting for a writer
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // If `path` is empty, `contents` is written to case.png; `code` defaults to invalid_request.
  struct Case {
    const char* name;
    std::string contents;  // "" with `path` set: the file is made elsewhere
    std::string error;     // its start
    std::string code = "invalid_request";
    fs::path path = {};
  } cases[] = {
      {"a picture without one", png, "No recipe in '", "no_recipe"},
      {"a PNG cut short", png.substr(0, 40), "cannot read the recipe of '"},
      {"a JPEG with a broken segment", broken_jpeg, "cannot read the recipe of '"},
      {"a text", "not a picture", "cannot read the recipe of '"},
      {"a recipe that is no JSON", tempera::embed_recipe(png, "{\"prompt\": "), "Unusable recipe in '"},
      {"a recipe that is no object", tempera::embed_recipe(png, "[1]"), "Unusable recipe in '"},
      {"a recipe whose config is a text", tempera::embed_recipe(png, R"({"config": "x"})"), "Unusable recipe in '"},
      {"a sparse file of a gigabyte", "", "cannot read '", "invalid_request", sparse},
      {"a directory", "", "cannot read '", "invalid_request", dir_.path()},
      {"a FIFO", "", "cannot read '", "invalid_request", fifo},
      {"no file", "", "cannot open '", "invalid_request", dir_ / "missing.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = c.path;
    if (path.empty()) {
      // Every case without its own path rewrites the same case.png.
      path = dir_ / "case.png";
      testing_support::write_text_file(path, c.contents);
    }
    json answer = recipe_of(path);
    EXPECT_EQ(answer["success"], false);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.error)) << answer;
    EXPECT_EQ(answer["code"], c.code) << answer;
    EXPECT_EQ(answer["field"], "path");
  }
  // An empty path is refused like any bad request.
  EXPECT_EQ(recipe_of("")["code"], "invalid_request");
  // A request with no path still names "path" as the faulty field.
  EXPECT_EQ(run({{"op", "recipe"}})["field"], "path");
  // Protocol 1 knows no such op, nor protocol 2's generate the member.
  EXPECT_EQ(run({{"protocol", 1}, {"op", "recipe"}, {"path", (dir_ / "case.png").string()}})["success"], false);
  EXPECT_EQ(server_.service.calls().size(), 0u);
}

}  // namespace recipe_op_test
