// A library without the designer's exports.
extern "C" int NotADesigner(void) { return 0; }
