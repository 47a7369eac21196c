/* Pin control as device consumers see it: a device's handle on its pins,
 * the named states ("default", "init", "sleep", "idle") it can select, and
 * the driver core's step that puts the pins in their initial state before
 * a probe. */
#ifndef KOVRA_PINCTRL_H
#define KOVRA_PINCTRL_H

#include <kovra/types.h>

struct device;
struct pinctrl;
struct pinctrl_state;

#define PINCTRL_STATE_DEFAULT "default"
#define PINCTRL_STATE_INIT "init"
#define PINCTRL_STATE_IDLE "idle"
#define PINCTRL_STATE_SLEEP "sleep"

/* The pin information of a device, managed memory of the device while a
 * driver is bound; each state is looked up or an error pointer. */
struct dev_pin_info {
	struct pinctrl *p;
	struct pinctrl_state *default_state;
	struct pinctrl_state *init_state;
	struct pinctrl_state *sleep_state;
	struct pinctrl_state *idle_state;
};

KOVRA_BEGIN_DECLS
/* The device's managed pin-control handle, or an error pointer:
 * -EPROBE_DEFER while its controller is missing, -ENODEV when the device
 * has no description. */
struct pinctrl *devm_pinctrl_get(struct device *dev);
void devm_pinctrl_put(struct pinctrl *p);
/* A named state of the handle, or an error pointer. */
struct pinctrl_state *pinctrl_lookup_state(struct pinctrl *p, const char *name);
int pinctrl_select_state(struct pinctrl *p, struct pinctrl_state *state);
/* After a successful probe: from the "init" state to "default". */
int pinctrl_init_done(struct device *dev);

/* drivers/base/pinctrl.cpp: the pins' initial state before a probe: 0,
 * -ENOMEM, -EPROBE_DEFER or -EINVAL. */
int pinctrl_bind_pins(struct device *dev);
KOVRA_END_DECLS

#endif
