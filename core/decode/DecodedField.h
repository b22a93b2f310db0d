#pragma once

#include "core/model/ModesData.h"

// Stores a value in a decoded field and marks it present; one name picks both the member
// and its presence bit, so the two cannot drift apart.
#define SET_FIELD(record, name, value) ((record).name = (value), (record).set(ModesField::name))
