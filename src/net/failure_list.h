// FailureList now lives beside Outcome (platform/failure_list.h); this
// header is kept for the files that still include it here.
#ifndef THROVA_NET_FAILURE_LIST_H
#define THROVA_NET_FAILURE_LIST_H

#include "platform/failure_list.h"

#endif
