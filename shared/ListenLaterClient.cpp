#include "ListenLaterClient.h"
