#include "ui/main/ContentViewState.h"

// The state is plain data; this file gives its signals a home.
