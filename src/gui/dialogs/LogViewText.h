#pragma once
#include <QDate>
#include <QString>
#include <QStringList>
#include <string_view>

#include "app/log/SecurityLogModel.h"

namespace rle::gui {

// A catalogue sentence in the current language with its %1, %2, ... filled in.
QString LogSay(std::string_view id, const QStringList& values);

// "2026/03/14" and "2026/03" with the user's date separator, as the log file writes dates.
QString LogDateText(const QDate& date);
QString LogDateText(const LocalDay& day);
QString LogMonthText(const QDate& date);

// The log in one sentence, for the summary line and screen readers: "312 events from 2026/03/01 to
// 2026/12/01; 41 unlocks: 30 by NFC card, 11 by user password".
QString LogSummaryText(const SecurityLogModel& log);

}  // namespace rle::gui
