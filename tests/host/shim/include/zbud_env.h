/* What the compressed-object pool tests read of their stand-ins. */
#ifndef HOST_ZBUD_ENV_H
#define HOST_ZBUD_ENV_H

#include <string>

namespace kovra {
/* Pages handed out by __get_free_pages and not freed yet. */
extern long host_pages_in_use;
/* The log of printk (printk_plain.cpp). */
extern std::string host_log;
} // namespace kovra

#endif
