// Every text that the utility's state check and commands show, UTF-8.
// "\n" is one line feed; no carriage return.
#pragma once

#include "common/diagnostic_account.h"

namespace drvn {

// State display.
// Before the check has decided anything.
inline constexpr char kStateUnknown[] = "不明！";
// Code "0", or any text that is not a state code.
inline constexpr char kStateNotObtained[] = "制御用データの取得に失敗した為、不明です！";
// Ended means both: no process work and no residency. kStateResident is the other idle state, in
// which the program still waits to be started.
inline constexpr char kStateEnded[] = "完全に終了しており、起動待ちの常駐もしていません！";
inline constexpr char kStateResident[] = "常駐して、起動を待っている状態です！";
inline constexpr char kStateRunning[] = "起動して、何らかの処理を実行している最中です！";
// The passage from resident to ended: residency is being given up and the closing work still runs,
// so neither kStateResident nor kStateEnded fits yet.
inline constexpr char kStateReleasing[] = "常駐を解除して、終了処理を行っている最中です！";
// The registry holds no data for the program at all, whereas kStateNotObtained reports that
// fetching the control data failed.
inline constexpr char kStateNoData[] = "[ Dravenel ] 用のレジストリデータがありません！";
// An exception broke off the check itself. The state is as unknown as with kStateNotObtained, but
// the text names a different cause.
inline constexpr char kStateCheckError[] = "制御用データのチェック中に例外が発生した為、不明です！";
// Followed directly by the suffix; the blank before it is part of the heading.
inline constexpr char kStateGroupHeading[] = "[ Dravenel ] の動作状況 ";
// A refresh's suffix: opening + hh:nn:ss + closing.
inline constexpr char kRefreshSuffixOpen[] = "【 ";
// The blanks inside the brackets belong to the two constants, so the time goes between them bare:
// 12:34:56 gives "【 12:34:56 更新 】", directly after the heading.
inline constexpr char kRefreshSuffixClose[] = " 更新 】";

// Help.
inline constexpr char kMsgHelpMissing[] =
    "ヘルプファイルが見つかりませんでした！\n\n"
    "インストールしたフォルダ内に [ Dravenel.chm ] が\n"
    "存在しているか確認して下さい！";
// Covers an exception while the help is being shown; a missing file has kMsgHelpMissing, which
// tells the user what to look for in the install folder.
inline constexpr char kMsgHelpError[] =
    "ヘルプファイルの表示で例外が発生しました！\n\n"
    "このエラーが度々出て表示出来ない場合は、\n"
    "申し訳ありませんが、[ Dravenel ] の作者まで連絡して下さい！";

// Release of residency.
inline constexpr char kMsgReleaseConfirm[] =
    "[ Dravenel ] の常駐を解除します！\n\n"
    "実行してもよろしいですか？";
inline constexpr char kMsgReleased[] = "[ Dravenel ] の常駐を解除しました！";
// A release that was tried and did not succeed. One broken off by an exception has
// kMsgReleaseError, which also announces that the utility ends.
inline constexpr char kMsgReleaseFailed[] = "[ Dravenel ] の常駐解除に失敗しました！";
inline constexpr char kMsgAlreadyReleased[] = "[ Dravenel ] の常駐は、すでに解除されています！";
// A program at work is not released. The user is sent to its settings dialog, or told to end it
// first and then run the command again.
inline constexpr char kMsgRunningNoRelease[] =
    "[ Dravenel ] が起動中です！\n\n"
    "常駐を解除するには、動作設定ダイアログで設定を変更するか、\n"
    "終了してから、再度実行して下さい！";
inline constexpr char kMsgAlreadyReleasing[] = "すでに [ Dravenel ] の常駐を終了中です！";
// Announces both the reset and the end of the utility, but not whether the reset succeeded. The
// record's wording for this box is "control data invalid, reset".
inline constexpr char kMsgControlDataResetting[] =
    "[ Dravenel ] の制御用データの取得に失敗しました！\n\n"
    "制御用データをリセットして、このまま終了します！";
inline constexpr char kMsgReleaseError[] =
    "[ Dravenel ] の常駐解除処理で例外が発生しました！\n\n"
    "このまま終了します！\n\n"
    "このエラーが度々出て常駐が解除出来ない場合は、\n"
    "[ Dravenel ] の作者まで連絡して下さい！";

// Reset of the control data.
inline constexpr char kMsgResetConfirm[] =
    "[ Dravenel ] の起動制御用データをリセットします！\n\n"
    "この操作を続行すると、現在の [ Dravenel ] の動作状況にかかわらず\n"
    "起動制御用データが 【 強制的に 】 リセットされます！\n\n"
    "[ Dravenel ] の動作状況によっては、予期せぬ結果を招く恐れがあります！\n\n"
    "実行してもよろしいですか？";
inline constexpr char kMsgResetDone[] = "[ Dravenel ] の起動制御用データのリセットに成功しました！";
inline constexpr char kMsgResetFailed[] =
    "[ Dravenel ] の起動制御用データのリセットに失敗しました！";
// Unlike kMsgResetFailed, this tells the user that the utility ends now, and whom to contact if
// the error keeps coming back.
inline constexpr char kMsgResetError[] =
    "[ Dravenel ] の起動制御用データのリセット処理で例外が発生しました！\n\n"
    "このまま終了します！\n\n"
    "このエラーが度々出て起動制御用データがリセット出来ない場合は、\n"
    "[ Dravenel ] の作者まで連絡して下さい！";

// Deletion of the settings data.
inline constexpr char kMsgDeleteConfirm[] =
    "[ Dravenel ] 用のレジストリキーと値を全て削除します！\n\n"
    "この操作を続行すると、設定データとストックリストが全て削除されます！\n\n"
    "削除してもよろしいですか？";
// The forced variant of kMsgDeleteConfirm: it adds that the deletion goes ahead whatever state the
// program is in, and that the outcome may be unexpected unless the program has ended completely
// and left residency.
inline constexpr char kMsgForceDeleteConfirm[] =
    "[ Dravenel ] 用のレジストリキーと値を全て削除します！\n\n"
    "この操作を続行すると、現在の [ Dravenel ] の動作状況にかかわらず\n"
    "設定データとストックリストが全て 【 強制的に 】 削除されます！\n\n"
    "[ Dravenel ] が、常駐が解除された状態で完全に終了していないと\n"
    "状況によっては、予期せぬ結果を招く恐れがあります！\n\n"
    "削除してもよろしいですか？";
inline constexpr char kMsgDeleted[] = "[ Dravenel ] 用のレジストリキーと値の削除に成功しました！";
// Points to the program's own settings dialog as the other way to delete the data, as do
// kMsgDeleteError, kMsgNoControlData and kMsgKeyOpenFailed. A change to that dialog's wording
// concerns all four.
inline constexpr char kMsgDeleteFailed[] =
    "[ Dravenel ] 用のレジストリキーと値の削除に失敗しました！\n\n"
    "申し訳ありませんが、[ Dravenel ] を起動して、\n"
    "動作設定ダイアログの [ 設定の削除 ] で削除して下さいます様、\n"
    "お願いいたします！";
// Refuses the deletion while the program runs or is resident. The bracketed name tells the user
// which command to run instead of waiting for the time-out, so it has to match what the window
// shows.
inline constexpr char kMsgNotEnded[] =
    "[ Dravenel ] が完全に終了していない為、処理を続行出来ません！\n\n"
    "現在、[ Dravenel ] は、実行中か、あるいは、常駐している状態です！\n\n"
    "完全に終了してから再度実行して下さい！\n\n"
    "常駐している場合は、タイムアップすれば自動的に解除されて終了しますが、\n"
    "それが待てない場合は、[ 常駐の強制解除 ] を実行して、強制的に解除して下さい！";
// The control data were read but their value is not valid, so the advice is to reset them and try
// again. kMsgControlDataNotObtained, for data that could not be read, suggests only another try.
inline constexpr char kMsgInvalidControlData[] =
    "[ Dravenel ] の制御用データの値が不正でした！\n\n"
    "正しい制御用データが取得出来ないと、処理を続行できません！\n\n"
    "[ 制御用データのリセット ] を実行してから、再度実行して下さい！\n\n"
    "再度実行しても同様のエラーが出て続行出来ない場合は、\n"
    "[ Dravenel ] の作者まで連絡して下さい！";
inline constexpr char kMsgDeleteError[] =
    "[ Dravenel ] 用のレジストリキーと値の削除で例外が発生しました！\n\n"
    "申し訳ありませんが、[ Dravenel ] を起動して、\n"
    "動作設定ダイアログの [ 設定の削除 ] で削除して下さいます様お願いいたします！";
inline constexpr char kMsgControlDataNotObtained[] =
    "[ Dravenel ] の制御用データの取得に失敗しました！\n\n"
    "制御用データが取得出来ないと、処理を続行できません！\n\n"
    "再度実行しても同様のエラーが出て続行できない場合は、\n"
    "[ Dravenel ] の作者まで連絡して下さい！";
// Begins with the same two paragraphs as kMsgControlDataNotObtained; only the closing advice
// differs, so the two can be told apart by their endings alone.
inline constexpr char kMsgNoControlData[] =
    "[ Dravenel ] の制御用データの取得に失敗しました！\n\n"
    "制御用データが取得出来ないと、処理を続行できません！\n\n"
    "申し訳ありませんが、[ Dravenel ] を起動して、\n"
    "動作設定ダイアログの [ 設定の削除 ] で削除して下さいます様、\n"
    "お願いいたします！";
// The key could not be opened, which blocks the deletion because the control data must be read
// from it first. kMsgNoKey is for a key that does not exist, where nothing is left to delete.
inline constexpr char kMsgKeyOpenFailed[] =
    "[ Dravenel ] 用のレジストリキーのオープンに失敗しました！\n\n"
    "制御用データを取得する必要がある為、処理を続行できません！\n\n"
    "申し訳ありませんが、[ Dravenel ] を起動して、\n"
    "動作設定ダイアログの [ 設定の削除 ] で削除して下さいます様、\n"
    "お願いいたします！";
inline constexpr char kMsgNoKey[] =
    "[ Dravenel ] 用のレジストリキーがありませんでした！\n\n"
    "このまま終了します！";

// The window menu's items for the diagnostic record.
inline constexpr char kMenuRecordSwitch[] = "診断記録を残す";
inline constexpr char kMenuRecordFolder[] = "診断記録のフォルダーを開く";
// When an item fails. A folder's box adds "\n\n" and the folder's path.
inline constexpr char kMsgRecordSwitchFailed[] =
    "診断記録の設定の保存に失敗しました！\n\n"
    "設定は変更されていません！";
// Has no line feed at its end, because the box supplies the blank line before the path. The text
// shown therefore starts with this constant but is longer than it.
inline constexpr char kMsgRecordFolderNotMade[] = "診断記録のフォルダーの作成に失敗しました！";
inline constexpr char kMsgRecordFolderNotOpened[] =
    "診断記録のフォルダーを開くことが出来ませんでした！";

// What the diagnostic record calls each box.
inline constexpr BoxMeaning kUtilityBoxes[] = {
    {kMsgHelpMissing, "help file missing"},
    {kMsgHelpError, "error while opening the help"},
    {kMsgReleaseConfirm, "release residency?"},
    {kMsgReleased, "residency released"},
    {kMsgReleaseFailed, "release failed"},
    {kMsgAlreadyReleased, "already released"},
    {kMsgRunningNoRelease, "running, not released"},
    {kMsgAlreadyReleasing, "already leaving residency"},
    {kMsgControlDataResetting, "control data invalid, reset"},
    {kMsgReleaseError, "error while releasing"},
    {kMsgResetConfirm, "reset the control data?"},
    {kMsgResetDone, "control data reset"},
    {kMsgResetFailed, "reset failed"},
    {kMsgResetError, "error while resetting"},
    {kMsgDeleteConfirm, "delete the settings?"},
    {kMsgForceDeleteConfirm, "force the deletion of the settings?"},
    {kMsgDeleted, "settings deleted"},
    {kMsgDeleteFailed, "deletion failed"},
    {kMsgNotEnded, "not ended, not deleted"},
    {kMsgInvalidControlData, "control data invalid, not deleted"},
    {kMsgDeleteError, "error while deleting"},
    {kMsgControlDataNotObtained, "control data not obtained, not deleted"},
    {kMsgNoControlData, "no control data, not deleted"},
    {kMsgKeyOpenFailed, "settings key cannot be opened"},
    {kMsgNoKey, "no settings key"},
    {kMsgRecordSwitchFailed, "record switch not stored"},
    {kMsgRecordFolderNotMade, "record folder not made"},
    {kMsgRecordFolderNotOpened, "record folder not opened"},
};

}  // namespace drvn
