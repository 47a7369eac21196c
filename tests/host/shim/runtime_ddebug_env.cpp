/* Host stand-ins for what dynamic debug uses: static keys that count
 * their switches (no code to patch on the host), the current task's pid,
 * the device logger and the saved command line. */
#include <string>
#include <kovra/kernel.h>
#include <kovra/jump_label.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>

struct device;
struct task_struct;

namespace kovra {

extern std::string runtime_log;

int host_key_enables, host_key_disables;

void static_key_enable(struct static_key *key)
{
	host_key_enables++;
	if (key->enabled.read() == 0)
		key->enabled.set(1);
}

void static_key_disable(struct static_key *key)
{
	host_key_disables++;
	if (key->enabled.read() == 1)
		key->enabled.set(0);
}

int task_pid_vnr(struct task_struct *tsk)
{
	return 42;
}

const char *dev_driver_string(const struct device *dev)
{
	return "drv";
}

int dev_printk_emit(int level, const struct device *dev, const char *fmt, ...)
{
	char buf[1024];
	va_list ap;

	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	runtime_log += "<emit " + std::to_string(level) + ">";
	runtime_log += buf;
	return n;
}

char *saved_command_line;

} // namespace kovra
