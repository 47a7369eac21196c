/* Clocks of the common clock framework. */
#ifndef KOVRA_CLK_H
#define KOVRA_CLK_H

#include <kovra/types.h>

struct clk;

KOVRA_BEGIN_DECLS
/* The clock's name (null for a null clock). */
const char *__clk_get_name(const struct clk *clk);
/* The current rate in Hz (0 for a null clock); may sleep. */
unsigned long clk_get_rate(struct clk *clk);
KOVRA_END_DECLS

#endif
