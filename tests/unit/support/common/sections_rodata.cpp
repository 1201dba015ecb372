// The image's read-only data bounds, apart from the other sections, so that a
// test that defines some sections of its own still gets these (and the reverse).
extern "C" {
char __start_rodata[1], __end_rodata[1];
}
