#include <gtest/gtest.h>
#include "query/block_rule.h"
