// The "models" answer: the server's file list less encoders, LoRAs, control
// models, upscalers, video models and the like.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

// Lower-case texts that keep a file out of the answer when they occur
// anywhere in its lower-cased name.
inline constexpr std::array<std::string_view, 48> kSkipKeywords = {
    "clip",       "t5",          "text_encoder", "encoder", "gemma",      "llama",  "mistral",    "qwen",
    "phi",        "chroma",      "ltx",          "vicuna",  "alpaca",     "vae",    "safety",     "lora",
    "controlnet", "openpose",    "dwpose",       "pose",    "depth",      "canny",  "normal",     "lineart",
    "softedge",   "seg",         "inpaint",      "ip2p",    "shuffle",    "mlsd",   "tile",       "blur",
    "hed",        "parsenet",    "4x_",          "2x_",     "realesrgan", "esrgan", "ultrasharp", "swinir",
    "hat_",       "real_esrgan", "upscaler",     "i2v",     "video",      "wan_",   "svd",        "motion",
};

// True when the Unicode lower-case form of `file_name` holds a keyword.
bool is_skipped_model(std::string_view file_name);

// The entries that are not skipped, unchanged and in the given order
// (duplicates and empty names stay).
std::vector<std::string> filter_models(const std::vector<std::string>& files);

}  // namespace tp
