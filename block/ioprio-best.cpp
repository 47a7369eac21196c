/* Which of two I/O priorities a merged request keeps. */
#include <kovra/ioprio.h>

KOVRA_BEGIN_DECLS

int ioprio_best(unsigned short aprio, unsigned short bprio)
{
	unsigned short aclass, bclass;

	/* An unset priority competes as the normal best-effort level. */
	if (!ioprio_valid(aprio))
		aprio = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, IOPRIO_NORM);
	if (!ioprio_valid(bprio))
		bprio = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, IOPRIO_NORM);
	aclass = IOPRIO_PRIO_CLASS(aprio);
	bclass = IOPRIO_PRIO_CLASS(bprio);
	if (aclass == bclass)
		return aprio < bprio ? aprio : bprio;
	return aclass < bclass ? aprio : bprio;
}

KOVRA_END_DECLS
