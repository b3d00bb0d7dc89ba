// A library for the loader tests: one function and one variable exported.
extern "C" {
int SampleAnswer(int x) { return x * 2 + 1; }
int sample_value = 42;
}
