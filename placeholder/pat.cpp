/* Memory-type tracking: until pat lands no range is tracked, so every
 * reservation is granted with the mode asked for and every release
 * succeeds, as without a PAT. */
#include <kovra/kernel.h>
#include <asm/pat.h>

KOVRA_BEGIN_DECLS

int reserve_memtype(u64 start, u64 end, enum page_cache_mode req_pcm, enum page_cache_mode *new_pcm)
{
	if (new_pcm)
		*new_pcm = req_pcm;
	return 0;
}

int free_memtype(u64 start, u64 end)
{
	return 0;
}

KOVRA_END_DECLS
