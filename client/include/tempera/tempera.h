// The whole Tempera client library in one include: the client and its call
// options, the settings record and its encoder, the result, the presets and
// workflows, the model filter, the image codec, recipes in image files, the
// errors and the switch for gRPC's own log lines.
//
// Threads: as each header says; in short, a TemperaClient belongs to one
// thread, and everything else is a plain value or a function that may run on
// several threads at once.
#pragma once

#include "tempera/call_options.h"
#include "tempera/config_encoder.h"
#include "tempera/connection_options.h"
#include "tempera/each_server.h"
#include "tempera/error.h"
#include "tempera/generate_options.h"
#include "tempera/generation_config.h"
#include "tempera/generation_result.h"
#include "tempera/grpc_logging.h"
#include "tempera/image.h"
#include "tempera/image_codec.h"
#include "tempera/image_file.h"
#include "tempera/image_recipe.h"
#include "tempera/model_filter.h"
#include "tempera/nnc_tensor.h"
#include "tempera/presets.h"
#include "tempera/tempera_client.h"
#include "tempera/version.h"
