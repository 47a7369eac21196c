/* Clocks of the common clock framework. */
#ifndef KOVRA_CLK_H
#define KOVRA_CLK_H

#include <kovra/types.h>

struct clk;
struct device;

KOVRA_BEGIN_DECLS
/* The clock's name (null for a null clock). */
const char *__clk_get_name(const struct clk *clk);
/* The current rate in Hz (0 for a null clock); may sleep. */
unsigned long clk_get_rate(struct clk *clk);
/* A device's clock by connection name (null: its default clock), or an
 * error value. */
struct clk *clk_get(struct device *dev, const char *id);
void clk_put(struct clk *clk);
/* Prepare and unprepare may sleep; enable and disable may not. */
int clk_prepare(struct clk *clk);
void clk_unprepare(struct clk *clk);
int clk_enable(struct clk *clk);
void clk_disable(struct clk *clk);
KOVRA_END_DECLS

#endif
