// What the host stand-ins of the code-patching tests record, and the
// switches the tests turn.
#ifndef TESTS_HOST_SHIM_PATCHING_ENV_H
#define TESTS_HOST_SHIM_PATCHING_ENV_H

#include <kovra/types.h>
#include <functional>
#include <string>
#include <vector>

struct HostPoke {
	u8 *addr;
	std::vector<u8> bytes;
};

struct HostPatching {
	std::vector<HostPoke> early_pokes;	// text_poke_early
	std::vector<HostPoke> pokes;		// text_poke
	std::function<void()> on_poke;		// runs after each text_poke
	std::vector<std::string> messages;	// printk
	std::vector<std::string> freed;		// free_init_pages
	int syncs = 0;				// on_each_cpu
	int hotplug_depth = 0;
	int nmi_stopped = 0;
	bool native_spin_unlock = true;
	bool text_is_gone = false;		// kernel_text_address says no

	void reset();
};

extern HostPatching host_patching;

// The host program's empty image tables and its jump-label table of
// PATCHING_JUMP_SLOTS entries, filled by the tests (patching_image.S).
#define PATCHING_JUMP_SLOTS 16
extern "C" u8 patching_jump_table[];

#endif
