// The one file where a code is written as a number: not reported.
inline constexpr int32_t ERR_DATABASE = 1;
inline const std::string kDatabaseText = GetErrorText(1);
