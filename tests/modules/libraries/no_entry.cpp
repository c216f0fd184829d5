// A library without the module entry point.
extern "C" int zuv_not_a_module() {
  return 1;
}
