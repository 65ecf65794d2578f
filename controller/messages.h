// The controller's message texts, UTF-8; "\n" is a bare line feed.
#pragma once

#include "common/diagnostic_account.h"

namespace drvn {

// Code "1" and no program file in the current directory. Error icon.
inline constexpr char kMsgProgramMissing[] =
    "[ Dravenel ] の起動に失敗しました！\n"
    "\n"
    "[ Dravenel.exe ] が見つかりません！\n"
    "インストールしたフォルダ内に [ Dravenel.exe ] が\n"
    "存在しているか確認して下さい！";

// Code "3": the main application is running. Warning icon.
inline constexpr char kMsgAlreadyRunning[] =
    "既に [ Dravenel ] が起動しています！\n"
    "\n"
    "二重起動は出来ませんので、終了後に再度実行して下さい！";

// Code "4": the main application is leaving residency. Warning icon.
inline constexpr char kMsgReleasing[] =
    "[ Dravenel ] の常駐を終了中です！\n"
    "\n"
    "この処理はすぐに終了しますので、\n"
    "このダイアログを閉じて、再度実行して下さい！";

// Code "0" or not a state code; the state code is reset after it. Error icon.
inline constexpr char kMsgControlDataInvalid[] =
    "[ Dravenel ] の制御用データの取得に失敗しました！\n"
    "\n"
    "制御用データをリセットして、このまま終了します！\n"
    "\n"
    "再度実行しても同様のエラーが出て起動出来ない場合は、\n"
    "[ Dravenel ] の作者まで連絡して下さい！";

// An error raised while dispatching or handing over. Error icon.
inline constexpr char kMsgControlException[] =
    "[ Dravenel ] の起動コントロール中に例外が発生しました！\n"
    "\n"
    "このまま終了します！\n"
    "\n"
    "このエラーが度々出て起動出来ない場合は、\n"
    "[ Dravenel ] の作者まで連絡して下さい！";

// A request write failed; shown after the undo writes. Error icon.
inline constexpr char kMsgHandoverFailed[] =
    "[ Dravenel ] へのパラメータの引渡しに失敗しました！\n"
    "\n"
    "このまま終了します！";

// Wrong number of arguments or an invalid argument. Error icon.
inline constexpr char kMsgParametersInvalid[] =
    "[ Dravenel ] を起動する為の\n"
    "パラメータの取得に失敗しました！\n"
    "\n"
    "このまま終了します！";

// What the diagnostic record calls each box.
inline constexpr BoxMeaning kControllerBoxes[] = {
    {kMsgProgramMissing, "Dravenel.exe missing"},
    {kMsgAlreadyRunning, "already running"},
    {kMsgReleasing, "leaving residency"},
    {kMsgControlDataInvalid, "control data invalid, reset"},
    {kMsgControlException, "error while controlling the launch"},
    {kMsgHandoverFailed, "handover failed"},
    {kMsgParametersInvalid, "parameters invalid"},
};

}  // namespace drvn
