/* Host stand-ins for the decompressor and initramfs tests
 * (decompress_env.cpp, printk_plain.cpp). */
#ifndef DECOMPRESS_ENV_H
#define DECOMPRESS_ENV_H

#include <string>

namespace kovra {
/* What printk printed (printk_plain.cpp). */
extern std::string host_log;
/* Large allocations fail while set. */
extern bool decompress_vmalloc_fails;
}

#endif
