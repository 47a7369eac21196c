/* Selectors of getpriority and setpriority. */
#ifndef UAPI_KOVRA_PRIORITY_H
#define UAPI_KOVRA_PRIORITY_H

#define PRIO_PROCESS	0
#define PRIO_PGRP	1
#define PRIO_USER	2

#endif
