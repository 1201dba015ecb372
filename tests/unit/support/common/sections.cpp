// The image's section bounds for kernel code that reports its own size: in a
// test every section is empty.
extern "C" {
char _text_start[1], _etext[1], _sdata[1], _edata[1];
char __init_begin[1], __init_end[1], __bss_start[1], __bss_stop[1];
}
