// The stand-in's command line: a table of options, each with the form of its
// value and what it does, read into the certificate, the key, the port and
// the script the service answers by.
#pragma once

#include <stdexcept>
#include <string>

#include "standin_service.h"

namespace standin {

struct StandinOptions {
  std::string cert_file;
  std::string key_file;
  int port = 0;  // 0: a free port
  Script script;
  bool help = false;  // --help: print the usage and serve nothing
};

// A command line that names an unknown option, lacks a value or a required
// option, or gives a value of the wrong form. what() says which.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the options after argv[0]. Every option but the flags (--previews,
// --help) takes one value;
// the repeatable ones add to the script each time. Throws UsageError.
StandinOptions read_standin_options(int argc, const char* const* argv);

// One line of synopsis, then a line for each option of the table.
std::string standin_usage();

}  // namespace standin
