/* Shared by the consumer hosts: count failed checks and report them. */
#ifndef HOST_CHECKS_H
#define HOST_CHECKS_H

#include <stdio.h>

/* Being static, this gives each host that includes the header its own count, which its main turns
   into the exit status. */
static int failures = 0;

/* Each argument is evaluated once, so a call with side effects can stand in a check. Both values
   widen to long long, and a failed check is reported and counted but does not stop the host. */
#define CHECK_EQ(actual, expected)                                                                 \
    do {                                                                                           \
        long long a_ = (long long)(actual), e_ = (long long)(expected);                            \
        if (a_ != e_) {                                                                            \
            fprintf(stderr, "%s:%d: %s is %lld, expected %lld\n", __FILE__, __LINE__, #actual, a_, \
                    e_);                                                                           \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

#endif
