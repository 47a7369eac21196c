/* The security framework's services used outside it. */
#ifndef KOVRA_SECURITY_H
#define KOVRA_SECURITY_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* The security level: above 0, boot-time firmware overrides are refused. */
int get_securelevel(void);
KOVRA_END_DECLS

#endif
