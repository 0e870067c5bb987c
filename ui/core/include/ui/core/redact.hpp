#pragma once
// Masking secrets in the interface's debug lines. Every debug line that
// shows arguments, links or bodies passes them through `redactForLog`.
//
// A secret name is "switch_uuid", "hash", "authorization", "tfaCode",
// "verificationCode", "secret", or any name containing "password" or
// "token", in any case. Its value shows as "***":
//  - in a JSON map, at any depth (the member keeps its name);
//  - in a text holding a JSON object or list, at any depth of it;
//  - in a link's query ("...?PassWord=x" gives "...?PassWord=***"), the name
//    judged also as the link reader reads it ("pass%77ord" is "password");
//  - in an argument list, the argument after "--password" or "--switch_uuid".
// URL credentials show as "user:***@" (zyk_common::redact_url_user_info).

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

#include "ui/core/json.hpp"

namespace ui {

bool isSecretName(std::string_view name);

Json redactForLog(const Json& value);
std::string redactForLog(std::string_view text);
QString redactForLog(const QString& text);
std::vector<std::string> redactForLog(const std::vector<std::string>& args);
QStringList redactForLog(const QStringList& args);

}  // namespace ui
