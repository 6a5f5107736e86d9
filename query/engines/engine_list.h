#pragma once
// The engines, one function each; search_engine.cpp lists them.

#include "query/search_engine.h"

namespace korvalo {

const SearchEngine& baidu_engine();
const SearchEngine& so360_engine();
const SearchEngine& sogou_engine();
const SearchEngine& bing_engine();
const SearchEngine& baidu_mobile_engine();
const SearchEngine& shenma_engine();

}  // namespace korvalo
