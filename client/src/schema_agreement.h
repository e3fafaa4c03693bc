// What the library states about config.fbs outside its generated code, with
// the checks that keep the two in step:
//   - the codes of generation_config.h equal the schema's enumeration values
//     (checked here, at compile time);
//   - the floating-point field defaults that the encoder compares before
//     narrowing, written as the schema writes them (the generated code keeps
//     its defaults inside its functions; config_encoder_test reads them back
//     through the generated readers and checks these).
#pragma once

#include "config_generated.h"
#include "tempera/generation_config.h"

namespace tempera::schema_default {

inline constexpr double kLoRAWeight = 0.6;
inline constexpr double kGuidanceScale = 0.0;
inline constexpr double kStrength = 0.0;
inline constexpr double kRefinerStart = 0.7;
inline constexpr double kShift = 1.0;
inline constexpr double kMaskBlur = 0.0;
inline constexpr double kSharpness = 0.0;
inline constexpr double kTeaCacheThreshold = 0.06;

}  // namespace tempera::schema_default

static_assert(tempera::Sampler::DPMPP2M_KARRAS == SamplerType_DPMPP2MKarras);
static_assert(tempera::Sampler::EULER_A == SamplerType_EulerA);
static_assert(tempera::Sampler::DDIM == SamplerType_DDIM);
static_assert(tempera::Sampler::PLMS == SamplerType_PLMS);
static_assert(tempera::Sampler::DPMPP_SDE_KARRAS == SamplerType_DPMPPSDEKarras);
static_assert(tempera::Sampler::UNIPC == SamplerType_UniPC);
static_assert(tempera::Sampler::LCM == SamplerType_LCM);
static_assert(tempera::Sampler::EULER_A_SUBSTEP == SamplerType_EulerASubstep);
static_assert(tempera::Sampler::DPMPP_SDE_SUBSTEP == SamplerType_DPMPPSDESubstep);
static_assert(tempera::Sampler::TCD == SamplerType_TCD);
static_assert(tempera::Sampler::EULER_A_TRAILING == SamplerType_EulerATrailing);
static_assert(tempera::Sampler::DPMPP_SDE_TRAILING == SamplerType_DPMPPSDETrailing);
static_assert(tempera::Sampler::DPMPP2M_AYS == SamplerType_DPMPP2MAYS);
static_assert(tempera::Sampler::EULER_A_AYS == SamplerType_EulerAAYS);
static_assert(tempera::Sampler::DPMPP_SDE_AYS == SamplerType_DPMPPSDEAYS);
static_assert(tempera::Sampler::DPMPP2M_TRAILING == SamplerType_DPMPP2MTrailing);
static_assert(tempera::Sampler::DDIM_TRAILING == SamplerType_DDIMTrailing);
static_assert(tempera::Sampler::UNIPC_TRAILING == SamplerType_UniPCTrailing);
static_assert(tempera::Sampler::UNIPC_AYS == SamplerType_UniPCAYS);
static_assert(SamplerType_MIN == 0 && SamplerType_MAX == tempera::Sampler::UNIPC_AYS, "a sampler without a constant");

static_assert(tempera::SeedMode::LEGACY == SeedMode_Legacy);
static_assert(tempera::SeedMode::TORCH_CPU == SeedMode_TorchCpuCompatible);
static_assert(tempera::SeedMode::SCALE_ALIKE == SeedMode_ScaleAlike);
static_assert(tempera::SeedMode::NVIDIA_GPU == SeedMode_NvidiaGpuCompatible);
static_assert(SeedMode_MIN == 0 && SeedMode_MAX == tempera::SeedMode::NVIDIA_GPU, "a seed mode without a constant");

static_assert(tempera::LoRAMode::ALL == LoRAMode_All);
static_assert(tempera::LoRAMode::BASE == LoRAMode_Base);
static_assert(tempera::LoRAMode::REFINER == LoRAMode_Refiner);
static_assert(LoRAMode_MIN == 0 && LoRAMode_MAX == tempera::LoRAMode::REFINER, "a LoRA mode without a constant");
