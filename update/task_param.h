#pragma once
// The description of one transfer of the downloader (see download.h), with
// its members in their fixed order and their defaults.

#include <cstdint>
#include <functional>
#include <string>

#include "text/text.h"

namespace korvalo {

inline constexpr int kTaskKindDefault = 1;
inline constexpr int kTaskKindDownload = 4096;

// Events a transfer reports through TaskParam::event_handler, from its own
// thread.
inline constexpr int kEventSizeKnown = 3;  // arg3: the size of the file in bytes
inline constexpr int kEventEnded = 4;      // arg2: kTransferComplete or kTransferFailed; arg3: bytes stored

inline constexpr std::int64_t kTransferComplete = 0;
inline constexpr std::int64_t kTransferFailed = 1;

// Called from the transfer's thread; the value returned is not used but 0 is
// the answer that leaves the downloader's own handling in force. It must not
// block for long and must not call back into the Download that runs it.
using TransferEventHandler =
    std::function<int(int kind, std::int64_t arg2, std::int64_t arg3, std::int64_t arg4, std::int64_t arg5)>;

struct TaskParam {
  int task_kind = kTaskKindDefault;                          //  1 kTaskKindDownload to download
  Text source_address;                                       //  2 http://, https:// or ftp:// link
  std::string local_path;                                    //  3 the file to write (file-system path)
  Text ftp_user = "anonymous";                               //  4
  Text ftp_password = "korvalo@example.invalid";             //  5
  int connection_count = 1;                                  //  6 1..10
  std::int64_t speed_limit = 0;                              //  7 bytes per second, 0 for none
  int connect_timeout_ms = 20000;                            //  8
  int send_timeout_ms = 20000;                               //  9
  int receive_timeout_ms = 20000;                            // 10 longest time without a byte received
  int stop_wait_ms = 1000;                                   // 11 longest wait for the thread on stop
  int receive_block_size = 20480;                            // 12
  int send_block_size = 1024;                                // 13
  int unused14 = 0;                                          // 14
  TransferEventHandler event_handler;                        // 15
  Text unused16;                                             // 16
  int ftp_transfer_mode = 1;                                 // 17 1 binary, 2 text, 3 by extension
  Text ftp_binary_extensions = ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm";  // 18 binary in mode 3
  Text unused19;                                             // 19
  Text unused20;                                             // 20

  // Beyond the record's twenty members, for the self-update:
  bool https_only = false;  // only an https link, and no redirect to any other scheme
  std::string ca_file;      // a PEM file of certificates to trust instead of the system's ("": the system's)
};

}  // namespace korvalo
