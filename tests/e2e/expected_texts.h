// The texts the tests expect the two programs to show (UTF-8), kept apart from
// the programs' own headers on purpose: a wrong text in a program must fail a
// test, which it cannot do if both sides read the same constant. Plain
// constants, so the native unit tests use them as well.
#pragma once

namespace e2e::text {

// ---------------------------------------------------------------------------
// Window titles and classes

inline constexpr char kControllerTitle[] = "DrvnController";
// The utility's boxes carry this same title, so it does not single out the main window. The tests
// look for that window by kUtilityClass and this title together.
inline constexpr char kUtilityTitle[] = "DrvnUtility";
inline constexpr char kUtilityClass[] = "TMainWindow";

// ---------------------------------------------------------------------------
// DrvnController's boxes

inline constexpr char kProgramMissing[] =
    "[ Dravenel ] の起動に失敗しました！\n\n[ Dravenel.exe ] が見つかりません！\n"
    "インストールしたフォルダ内に [ Dravenel.exe ] が\n存在しているか確認して下さい！";
inline constexpr char kAlreadyRunning[] =
    "既に [ Dravenel ] が起動しています！\n\n"
    "二重起動は出来ませんので、終了後に再度実行して下さい！";
inline constexpr char kReleasing[] =
    "[ Dravenel ] の常駐を終了中です！\n\nこの処理はすぐに終了しますので、\n"
    "このダイアログを閉じて、再度実行して下さい！";
// Expected, for example, when rockdata is a REG_DWORD with data or the text "01". The node must
// stay unchanged while the box is shown; once it is answered, rockdata is "1" and the controller
// ends with exit code 0. Box texts are compared whole, so each line break counts.
inline constexpr char kControlDataFailed[] =
    "[ Dravenel ] の制御用データの取得に失敗しました！\n\n"
    "制御用データをリセットして、このまま終了します！\n\n"
    "再度実行しても同様のエラーが出て起動出来ない場合は、\n[ Dravenel ] の作者まで連絡して下さい！";
inline constexpr char kParametersFailed[] =
    "[ Dravenel ] を起動する為の\nパラメータの取得に失敗しました！\n\nこのまま終了します！";
inline constexpr char kHandoverFailed[] =
    "[ Dravenel ] へのパラメータの引渡しに失敗しました！\n\nこのまま終了します！";
inline constexpr char kControllerError[] =
    "[ Dravenel ] の起動コントロール中に例外が発生しました！\n\nこのまま終了します！\n\n"
    "このエラーが度々出て起動出来ない場合は、\n[ Dravenel ] の作者まで連絡して下さい！";

// ---------------------------------------------------------------------------
// DrvnUtility's window texts and boxes

inline constexpr char kGroupAtStart[] = "[ Dravenel ] の動作状況 【 本プログラム起動時 】";
// The beginning that kGroupAtStart also has, up to and including the trailing blank. Dropping that
// blank would change the text.
inline constexpr char kGroupHeading[] = "[ Dravenel ] の動作状況 ";
// Not the label for a node that merely lacks rockdata: the utility is expected to show
// kLabelUnobtained for that.
inline constexpr char kLabelNoData[] = "[ Dravenel ] 用のレジストリデータがありません！";
// Covers a missing rockdata, a non-string type with data, and text that is no valid code, such as
// "1 " or "0". Only reset and forced deletion are enabled with it.
inline constexpr char kLabelUnobtained[] = "制御用データの取得に失敗した為、不明です！";
// Goes with code "1": both deletions are enabled, release and reset are not.
inline constexpr char kLabelEnded[] = "完全に終了しており、起動待ちの常駐もしていません！";
// Goes with code "2": everything but the ordinary deletion is enabled.
inline constexpr char kLabelResident[] = "常駐して、起動を待っている状態です！";
inline constexpr char kLabelRunning[] = "起動して、何らかの処理を実行している最中です！";
inline constexpr char kLabelEnding[] = "常駐を解除して、終了処理を行っている最中です！";
inline constexpr char kNoticeText[] =
    "[ Dravenel ] の現在の動作状況によっては、予期せぬ結果を招く恐れがありますので、"
    "必ずヘルプを参照して、機能を御理解頂いた上でご使用下さい！";

inline constexpr char kHelpMissing[] =
    "ヘルプファイルが見つかりませんでした！\n\nインストールしたフォルダ内に [ Dravenel.chm ] が\n"
    "存在しているか確認して下さい！";
inline constexpr char kHelpError[] =
    "ヘルプファイルの表示で例外が発生しました！\n\n"
    "このエラーが度々出て表示出来ない場合は、\n"
    "申し訳ありませんが、[ Dravenel ] の作者まで連絡して下さい！";

inline constexpr char kConfirmRelease[] =
    "[ Dravenel ] の常駐を解除します！\n\n実行してもよろしいですか？";
inline constexpr char kReleased[] = "[ Dravenel ] の常駐を解除しました！";
inline constexpr char kReleaseFailed[] = "[ Dravenel ] の常駐解除に失敗しました！";
inline constexpr char kReleaseError[] =
    "[ Dravenel ] の常駐解除処理で例外が発生しました！\n\nこのまま終了します！\n\n"
    "このエラーが度々出て常駐が解除出来ない場合は、\n[ Dravenel ] の作者まで連絡して下さい！";
inline constexpr char kAlreadyReleased[] = "[ Dravenel ] の常駐は、すでに解除されています！";
inline constexpr char kReleaseWhileRunning[] =
    "[ Dravenel ] が起動中です！\n\n常駐を解除するには、動作設定ダイアログで設定を変更するか、\n"
    "終了してから、再度実行して下さい！";
inline constexpr char kAlreadyEnding[] = "すでに [ Dravenel ] の常駐を終了中です！";
// Identical to the beginning of kControlDataFailed, which goes on with advice for repeated
// failures. Only a comparison of the whole text tells the two apart.
inline constexpr char kReleaseBadData[] =
    "[ Dravenel ] の制御用データの取得に失敗しました！\n\n"
    "制御用データをリセットして、このまま終了します！";

inline constexpr char kConfirmReset[] =
    "[ Dravenel ] の起動制御用データをリセットします！\n\n"
    "この操作を続行すると、現在の [ Dravenel ] の動作状況にかかわらず\n"
    "起動制御用データが 【 強制的に 】 リセットされます！\n\n"
    "[ Dravenel ] の動作状況によっては、予期せぬ結果を招く恐れがあります！\n\n"
    "実行してもよろしいですか？";
inline constexpr char kResetDone[] = "[ Dravenel ] の起動制御用データのリセットに成功しました！";
inline constexpr char kResetFailed[] = "[ Dravenel ] の起動制御用データのリセットに失敗しました！";
inline constexpr char kResetError[] =
    "[ Dravenel ] "
    "の起動制御用データのリセット処理で例外が発生しました！\n\nこのまま終了します！\n\n"
    "このエラーが度々出て起動制御用データがリセット出来ない場合は、\n"
    "[ Dravenel ] の作者まで連絡して下さい！";

inline constexpr char kConfirmDelete[] =
    "[ Dravenel ] 用のレジストリキーと値を全て削除します！\n\n"
    "この操作を続行すると、設定データとストックリストが全て削除されます！\n\n"
    "削除してもよろしいですか？";
// Expected even when rockdata cannot be read, because the forced deletion does not depend on the
// code.
inline constexpr char kConfirmForcedDelete[] =
    "[ Dravenel ] 用のレジストリキーと値を全て削除します！\n\n"
    "この操作を続行すると、現在の [ Dravenel ] の動作状況にかかわらず\n"
    "設定データとストックリストが全て 【 強制的に 】 削除されます！\n\n"
    "[ Dravenel ] が、常駐が解除された状態で完全に終了していないと\n"
    "状況によっては、予期せぬ結果を招く恐れがあります！\n\n"
    "削除してもよろしいですか？";
// By the time this box shows, the node must already be gone with all its subkeys, while a
// neighbouring key such as "drvn2" remains.
inline constexpr char kDeleted[] = "[ Dravenel ] 用のレジストリキーと値の削除に成功しました！";
inline constexpr char kDeleteFailed[] =
    "[ Dravenel ] 用のレジストリキーと値の削除に失敗しました！\n\n"
    "申し訳ありませんが、[ Dravenel ] を起動して、\n"
    "動作設定ダイアログの [ 設定の削除 ] で削除して下さいます様、\nお願いいたします！";
// The answer to code "2", shown as information rather than as an error; the node stays as it was.
inline constexpr char kDeleteNotEnded[] =
    "[ Dravenel ] が完全に終了していない為、処理を続行出来ません！\n\n"
    "現在、[ Dravenel ] は、実行中か、あるいは、常駐している状態です！\n\n"
    "完全に終了してから再度実行して下さい！\n\n"
    "常駐している場合は、タイムアップすれば自動的に解除されて終了しますが、\n"
    "それが待てない場合は、[ 常駐の強制解除 ] を実行して、強制的に解除して下さい！";
// For rockdata that reads as text but is no code: "01", " 1", or a value of whatever type without
// data, which reads as the empty text.
inline constexpr char kDeleteInvalidCode[] =
    "[ Dravenel ] の制御用データの値が不正でした！\n\n"
    "正しい制御用データが取得出来ないと、処理を続行できません！\n\n"
    "[ 制御用データのリセット ] を実行してから、再度実行して下さい！\n\n"
    "再度実行しても同様のエラーが出て続行出来ない場合は、\n[ Dravenel ] の作者まで連絡して下さい！";
// For a non-string rockdata with data, such as REG_BINARY holding "1". The closing sentence has no
// comma or line break before its last words, unlike kDeleteFailed.
inline constexpr char kDeleteException[] =
    "[ Dravenel ] 用のレジストリキーと値の削除で例外が発生しました！\n\n"
    "申し訳ありませんが、[ Dravenel ] を起動して、\n"
    "動作設定ダイアログの [ 設定の削除 ] で削除して下さいます様お願いいたします！";
// For the text "0", including "0" followed by a terminator and further bytes, since reading stops
// at the terminator.
inline constexpr char kDeleteCodeZero[] =
    "[ Dravenel ] の制御用データの取得に失敗しました！\n\n"
    "制御用データが取得出来ないと、処理を続行できません！\n\n"
    "再度実行しても同様のエラーが出て続行できない場合は、\n[ Dravenel ] の作者まで連絡して下さい！";
// For a node without a rockdata value. A subkey named "rockdata" does not count as one.
inline constexpr char kDeleteNoCode[] =
    "[ Dravenel ] の制御用データの取得に失敗しました！\n\n"
    "制御用データが取得出来ないと、処理を続行できません！\n\n"
    "申し訳ありませんが、[ Dravenel ] を起動して、\n"
    "動作設定ダイアログの [ 設定の削除 ] で削除して下さいます様、\nお願いいたします！";
inline constexpr char kDeleteCannotOpen[] =
    "[ Dravenel ] 用のレジストリキーのオープンに失敗しました！\n\n"
    "制御用データを取得する必要がある為、処理を続行できません！\n\n"
    "申し訳ありませんが、[ Dravenel ] を起動して、\n"
    "動作設定ダイアログの [ 設定の削除 ] で削除して下さいます様、\nお願いいたします！";
inline constexpr char kDeleteNoNode[] =
    "[ Dravenel ] 用のレジストリキーがありませんでした！\n\nこのまま終了します！";

// The two items at the end of DrvnUtility's window menu.
inline constexpr char kMenuRecordSwitch[] = "診断記録を残す";
inline constexpr char kMenuRecordFolder[] = "診断記録のフォルダーを開く";
// When they fail; a folder's box goes on with a blank line and the folder.
inline constexpr char kRecordSwitchFailed[] =
    "診断記録の設定の保存に失敗しました！\n\n設定は変更されていません！";
// Ends without a line break: the blank line before the folder is not part of this constant or of
// the next one.
inline constexpr char kRecordFolderNotMade[] = "診断記録のフォルダーの作成に失敗しました！";
inline constexpr char kRecordFolderNotOpened[] =
    "診断記録のフォルダーを開くことが出来ませんでした！";

}  // namespace e2e::text
