#pragma once
// The messages of the split and the recovery (ShareFailure, ShareSuccess), letter for letter.

namespace quor::secret::msg {

inline constexpr char16_t kSplitBadInput[] = u"输入参数错误! ";
inline constexpr char16_t kRecoverEmptyInput[] = u"输入参数错误!";
inline constexpr char16_t kBadThreshold[] = u"门限的输入参数错误，请重新输入 ";
inline constexpr char16_t kGenerateRefused[] = u"ShamirSecertSegment error! ";
inline constexpr char16_t kRebuildFailed[] = u"门限秘密重构恢复测试失败 ";
inline constexpr char16_t kRebuildSucceeded[] = u"门限秘密重构恢复测试成功! ";
inline constexpr char16_t kBadShareText[] = u"输入数据格式不正确!";
inline constexpr char16_t kTooFewShares[] = u"秘密重构恢复失败, 由于秘密分额数量低于门限D ";
inline constexpr char16_t kTooFewMustShares[] = u"秘密重构恢复失败, 由于必选的秘密分额数量低于最小数量 ";

}  // namespace quor::secret::msg
