// The interface's meta-object is generated from the header beside this file.
#include "app/model/SourcesServices.h"
