/* Host stand-in for the kernel log's record call as the device log helpers
 * use it: keeps the level, the dictionary and the text of the last record. */
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include "device_env.h"

namespace kovra {

struct host_record host_last_record;

int vprintk_emit(int facility, int level, const char *dict, size_t dictlen, const char *fmt,
		 va_list args)
{
	char buf[1024];
	int n = vsnprintf(buf, sizeof(buf), fmt, args);

	host_last_record.count++;
	host_last_record.level = level;
	host_last_record.has_dict = dict != nullptr;
	host_last_record.dict = dict ? std::string(dict, dictlen) : std::string();
	host_last_record.text = buf;
	return n;
}

} // namespace kovra
