/* Common clock framework: not built yet, so no clock exists; a clock
 * pointer can only be null here. */
#include <kovra/clk.h>

KOVRA_BEGIN_DECLS

const char *__clk_get_name(const struct clk *clk)
{
	return nullptr;
}

unsigned long clk_get_rate(struct clk *clk)
{
	return 0;
}

KOVRA_END_DECLS
