// The three local-data commands. Each determines the data folder in its own
// task and does all of its file-system work in one blocking-pool task.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/bridge/app_handle.hpp"
#include "framework/bridge/call.hpp"
#include "framework/core/result.hpp"
#include "framework/runtime/task.hpp"

namespace tavu::local_data {

runtime::Task<Result<bridge::Json>> local_conv_delete(std::shared_ptr<bridge::AppHandle> app,
                                                      std::string conv, std::string model,
                                                      std::string session_id);
runtime::Task<Result<bridge::Json>> local_data_present(std::shared_ptr<bridge::AppHandle> app);
runtime::Task<Result<bridge::Json>> local_data_wipe(std::shared_ptr<bridge::AppHandle> app,
                                                    std::vector<std::string> convs);

// ["a", "b"]: each text quoted, with \" \\ \n \r \t and \u{hex} for other
// characters that do not print.
std::string debug_list(const std::vector<std::string>& items);

}  // namespace tavu::local_data
