#include "JitterBuffer.h"
