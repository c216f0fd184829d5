// A trapped undefined-behaviour check in the tests' own code raises SIGILL: the
// AddressSanitizer report then gives the stack, whose first frame is the check.
extern "C" const char* __asan_default_options() {
  return "handle_sigill=1";
}
