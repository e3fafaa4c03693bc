// read_line: reads the request line from standard input as tp_grpc_client
// does, and nothing else, so that bench/request_line.sh can time the reading
// apart from the JSON reader that follows it in the program.
#include "request_line.h"

int main() { return tp::read_request_line(0) ? 0 : 1; }
