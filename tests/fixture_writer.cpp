#include "tests/fixture_writer.h"
