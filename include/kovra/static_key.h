/* Static keys: see jump_label.h. */
#ifndef KOVRA_STATIC_KEY_H
#define KOVRA_STATIC_KEY_H

#include <kovra/jump_label.h>

#endif
