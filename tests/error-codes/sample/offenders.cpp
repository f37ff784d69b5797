// What the check must report (each line marked "reported") and what it must
// let pass (marked "harmless"). Never compiled.
void Reported(Context& ctx, Reporter& reporter, const MyDBException& error) {
  ctx.Log(VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), 1, error.GetStatement().c_str()));  // reported
  reporter.Report(LOG_ERROR, Format("a, b (%d)", 3).c_str(),
                  802);  // reported: the code on the next line
  Log(LOG_INFORMATION, "text, with a comma", 0, detail);  // reported
  ctx.Refuse(201);  // reported
  throw VCommandError(2, why);  // reported
  return VStoreResult(0x194, std::string());  // reported
  text = GetErrorText(803);  // reported
}
void Harmless(Context& ctx) {
  ctx.Log(VLogRecord(LOG_ERROR, "harmless 1, 2", ERR_INTERNAL, "3"));
  ctx.Refuse(ERR_USER_NOT_FOUND, "harmless 201");
  // ctx.Refuse(201); harmless: a comment
  /* VCommandError(2) harmless: a comment
     over two lines */
  const char* harmless = "ctx.Refuse(201)";
}
