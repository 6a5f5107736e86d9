#pragma once
// libcurl's program-wide setup, made once before the first transfer of any
// module.

namespace korvalo {

void init_curl_once();

}  // namespace korvalo
