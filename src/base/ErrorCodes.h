#pragma once
// The one catalogue of the error codes the server answers with: the number a
// client sees in an error reply (its text comes from errmsg.ini, in the
// session's language). Every layer names a failure by one of these; a code
// is defined here and nowhere else. The transports' own codes (VIOERR_*) are
// a separate catalogue: they never reach a client as a reply code.
#include <cstdint>

// No code: an error reply with it says the failure named none (" (код
// ошибки неопределен)"); a log record with it carries no number.
inline constexpr int32_t ERR_NO_CODE = 0;
inline constexpr int32_t ERR_DATABASE = 1;  // Ошибка при работе с базой данных
inline constexpr int32_t ERR_INTERNAL = 2;  // Внутренняя ошибка сервера
inline constexpr int32_t ERR_UNKNOWN_COMMAND = 3;  // Неизвестная команда
inline constexpr int32_t ERR_NETWORK = 5;  // Ошибка сети
inline constexpr int32_t ERR_FILE_DELETE = 18;  // Не удалось удалить файл
inline constexpr int32_t ERR_FILE_RESTORED = 35;  // Файл восстановлен
inline constexpr int32_t ERR_FILE_IO = 101;  // Ошибка чтения или записи файла
inline constexpr int32_t ERR_TEMPLATE_COPY = 102;  // Не удалось скопировать шаблон
inline constexpr int32_t ERR_BAD_FILE_PATH = 104;  // Неверный путь к файлу
inline constexpr int32_t ERR_NAME_TOO_LONG = 107;  // Слишком длинное имя
inline constexpr int32_t ERR_COPY_FILE = 108;  // Не удалось скопировать файл
inline constexpr int32_t ERR_BLOCK_SIZE = 109;  // Неверный размер блока
inline constexpr int32_t ERR_ARCHIVE_FOLDER = 110;  // Не могу создать каталог для хранения архива файлов
// A client's text holds a byte that is no Windows-1251 character; a command
// with a code of its own for an invalid value answers that code instead
// (VCommandEntry::invalidText).
inline constexpr int32_t ERR_INVALID_TEXT = 111;    // Текст содержит недопустимый символ
inline constexpr int32_t ERR_USER_NOT_FOUND = 201;  // Пользователь не найден
inline constexpr int32_t ERR_DISCONNECT_SELF = 205;  // Нельзя отключить собственное соединение
inline constexpr int32_t ERR_USER_EXISTS = 206;  // Пользователь или группа с таким именем уже существует
inline constexpr int32_t ERR_WRONG_OLD_PASSWORD = 207;  // Неверно указан старый пароль
inline constexpr int32_t ERR_WRONG_PASSWORD = 208;  // Неверный пароль
inline constexpr int32_t ERR_INVALID_USER_NAME = 209;  // Недопустимое имя пользователя
inline constexpr int32_t ERR_NO_USER_HANDLE = 210;  // Не указан пользователь
inline constexpr int32_t ERR_PASSWORD_TOO_SHORT = 211;  // Слишком короткий пароль
inline constexpr int32_t ERR_EMPTY_PASSWORD = 212;  // Пустой пароль запрещен
inline constexpr int32_t ERR_PASSWORD_EXPIRED = 213;  // Срок действия пароля истек
inline constexpr int32_t ERR_FOLDER_NOT_FOUND = 305;  // Папка не найдена
inline constexpr int32_t ERR_FOLDER_NOT_EMPTY = 306;  // Папка не пуста
inline constexpr int32_t ERR_BAD_FOLDER = 307;  // Неверная папка
inline constexpr int32_t ERR_INVALID_FOLDER_NAME = 308;  // Недопустимое имя папки
inline constexpr int32_t ERR_FOLDER_EMPTY = 309;  // Папка пуста
inline constexpr int32_t ERR_FOLDER_CYCLE = 313;  // Папку нельзя переместить в ее собственную подпапку
inline constexpr int32_t ERR_SYSTEM_FOLDER = 314;  // Системную папку нельзя изменить
inline constexpr int32_t ERR_FOLDER_EXISTS = 317;  // Папка с таким именем уже существует
inline constexpr int32_t ERR_CHECKED_OUT_BY_OTHER = 400;  // Документ занят другим пользователем
inline constexpr int32_t ERR_DOCUMENT_ROW_MISSING = 402;  // Документ не найден в базе данных
inline constexpr int32_t ERR_CHECKED_OUT = 403;  // Документ занят
inline constexpr int32_t ERR_DOCUMENT_NOT_FOUND = 404;  // Документ не найден
inline constexpr int32_t ERR_ROW_MISSING = 407;  // Запись не найдена в базе данных
inline constexpr int32_t ERR_DELETE_DOCUMENT = 409;  // Не удалось удалить документ
inline constexpr int32_t ERR_UNKNOWN_PROPERTY = 410;  // Неизвестное свойство документа
inline constexpr int32_t ERR_NOT_CHECKED_OUT = 411;  // Документ не занят
inline constexpr int32_t ERR_UNLINK_DOCUMENT = 412;  // Не удалось удалить ссылку на документ
inline constexpr int32_t ERR_ALREADY_SIGNED = 415;  // Документ уже подписан
inline constexpr int32_t ERR_NOT_SIGNED = 417;  // Документ не подписан
inline constexpr int32_t ERR_DOCUMENT_FROZEN = 418;  // Документ заморожен
inline constexpr int32_t ERR_INVALID_DOCUMENT_NAME = 419;  // Недопустимое имя документа
inline constexpr int32_t ERR_BAD_DOCUMENT_URL = 420;  // Неверная ссылка на документ
inline constexpr int32_t ERR_NOT_KEEPER = 421;  // Документ занят не вами
inline constexpr int32_t ERR_NUMBERING_CALL = 422;  // Ошибка при вызове библиотеки регистрационных номеров
inline constexpr int32_t ERR_BAD_DATE = 423;  // Неверная дата
inline constexpr int32_t ERR_CATEGORY_NUMBERING = 424;  // Для этой категории документов нумерация не задана
inline constexpr int32_t ERR_BAD_NUMBER = 425;  // Неверный номер
inline constexpr int32_t ERR_BAD_REGISTRATION_TYPE = 426;  // Неверный тип регистрации
inline constexpr int32_t ERR_REGNUM_IN_USE = 427;  // Регистрационный номер уже используется
inline constexpr int32_t ERR_BAD_RESOLUTION = 428;  // Неверная резолюция
inline constexpr int32_t ERR_NO_FILE = 429;  // У документа нет файла
inline constexpr int32_t ERR_ALREADY_IN_FOLDER = 430;  // Документ уже находится в этой папке
inline constexpr int32_t ERR_DUPLICATE_NAME = 431;  // Документ с таким именем уже существует
inline constexpr int32_t ERR_SUBVERSION_NOT_FOUND = 500;  // Версия документа не найдена
inline constexpr int32_t ERR_NO_SUBVERSION_GIVEN = 501;  // Не указана версия документа
inline constexpr int32_t ERR_CURRENT_VERSION = 502;  // Нельзя удалить текущую версию
inline constexpr int32_t ERR_PARENT_ROW_MISSING = 503;  // Родительская версия не найдена в базе данных
inline constexpr int32_t ERR_NEW_VERSION_NUMBER = 506;  // Не удалось получить номер новой версии
inline constexpr int32_t ERR_FIRST_VERSION = 507;  // Нельзя удалить первую версию
inline constexpr int32_t ERR_ACCESS_DENIED = 600;  // Недостаточно прав доступа
inline constexpr int32_t ERR_SECCLASS_NOT_FOUND = 601;  // Класс безопасности не найден
inline constexpr int32_t ERR_OLD_CLIENT = 603;  // Устаревшая версия клиента
inline constexpr int32_t ERR_SECCLASS_IN_USE = 604;  // Класс безопасности используется
inline constexpr int32_t ERR_EMPTY_SEARCH = 700;  // Пустой запрос поиска
inline constexpr int32_t ERR_BAD_RANGE = 701;  // Неверный диапазон
inline constexpr int32_t ERR_UNKNOWN_SEARCH_SET = 702;  // Набор результатов поиска не найден
inline constexpr int32_t ERR_SETUP_FILES = 800;  // Не найдены или повреждены файлы первичной настройки
inline constexpr int32_t ERR_DATABASE_INIT = 802;  // Ошибка инициализации базы данных
inline constexpr int32_t ERR_CONNECTION_POOL = 803;  // Исчерпан пул соединений с базой данных
inline constexpr int32_t ERR_NO_SEND_METHOD = 902;  // Способ отправки не задан
inline constexpr int32_t ERR_SEND_FAILED = 905;  // Не удалось отправить сообщение
inline constexpr int32_t ERR_NUMBERING_LIBRARY = 1002;  // Не удалось загрузить библиотеку регистрационных номеров
inline constexpr int32_t ERR_NUMBERING_EXPORT = 1003;  // В библиотеке регистрационных номеров нет нужной функции
inline constexpr int32_t ERR_LOCALE = 1004;  // Региональные настройки должны быть установлены для России
inline constexpr int32_t ERR_BAD_OBJECT_KEY = 1100;  // Неверный ключ объекта
inline constexpr int32_t ERR_CACHE_INVALIDATE = 2001;  // Ошибка при обновлении кэша
inline constexpr int32_t ERR_TASK_INVALID = 2100;  // Неверное поручение
inline constexpr int32_t ERR_TASK_NOT_FOUND = 2101;  // Поручение не найдено
inline constexpr int32_t ERR_TASK_ROW_MISSING = 2102;  // Поручение не найдено в базе данных
