/* The personality word of a task. */
#ifndef KOVRA_PERSONALITY_H
#define KOVRA_PERSONALITY_H

#include <kovra/types.h>
#include <uapi/kovra/personality.h>

#define personality(pers)	((pers) & PER_MASK)
#define set_personality(pers)	(current->personality = (pers))

KOVRA_BEGIN_DECLS
/* Returns the previous word; 0xffffffff only asks. */
long sys_personality(unsigned int personality);
KOVRA_END_DECLS

#endif
