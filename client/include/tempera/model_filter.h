// Which of a server's files are models to generate with: its file list less
// text encoders, VAEs, LoRAs, control models, upscalers, video models and the
// like. Pure functions over constant data: thread-safe.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tempera {

// Lower-case texts that keep a file out of the list when they occur anywhere
// in its lower-cased name.
inline constexpr auto kSkipKeywords = std::to_array<std::string_view>({
    "clip",       "t5",          "text_encoder", "encoder", "gemma",      "llama",  "mistral",    "qwen",
    "phi",        "chroma",      "ltx",          "vicuna",  "alpaca",     "vae",    "safety",     "lora",
    "controlnet", "openpose",    "dwpose",       "pose",    "depth",      "canny",  "normal",     "lineart",
    "softedge",   "seg",         "inpaint",      "ip2p",    "shuffle",    "mlsd",   "tile",       "blur",
    "hed",        "parsenet",    "4x_",          "2x_",     "realesrgan", "esrgan", "ultrasharp", "swinir",
    "hat_",       "real_esrgan", "upscaler",     "i2v",     "video",      "wan_",   "svd",        "motion",
});

// True when the Unicode default lower-case form of `file_name` holds a
// keyword ("QWEN" and "graphic" are skipped).
bool is_skipped_model(std::string_view file_name);

// The entries that are not skipped, unchanged and in the given order
// (duplicates and empty names stay).
std::vector<std::string> filter_models(std::vector<std::string> files);

}  // namespace tempera
