// A library for the loader tests.
extern "C" int quenfor_test_answer() {
  return 42;
}
