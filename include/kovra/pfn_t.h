/* Page frame numbers handed out by direct-access drivers. */
#ifndef KOVRA_PFN_T_H
#define KOVRA_PFN_T_H

typedef unsigned long pfn_t;

#endif
