; Empties the database before the init script creates its tables again (SQLite).
; One statement per line; lines that begin with ";" are not executed.
DROP TABLE IF EXISTS UserActivityProtocol
DROP TABLE IF EXISTS PendingFileRemoval
DROP TABLE IF EXISTS RetiredFile
DROP TABLE IF EXISTS UncommittedFile
DROP TABLE IF EXISTS TextValues
DROP TABLE IF EXISTS LinkedDocuments
DROP TABLE IF EXISTS ComplicateDocuments
DROP TABLE IF EXISTS Reconciliations
DROP TABLE IF EXISTS Tasks
DROP TABLE IF EXISTS OnlineMessage
DROP TABLE IF EXISTS RONMove
DROP TABLE IF EXISTS RONVLog
DROP TABLE IF EXISTS RONSIGN
DROP TABLE IF EXISTS RONVC
DROP TABLE IF EXISTS RONCS
DROP TABLE IF EXISTS RONO
DROP TABLE IF EXISTS RONV
DROP TABLE IF EXISTS RONRM
DROP TABLE IF EXISTS ROND
DROP TABLE IF EXISTS RONCN
DROP TABLE IF EXISTS SecurityClassInfo
DROP TABLE IF EXISTS UserGroupStruct
DROP TABLE IF EXISTS UserGroupInfo
DROP TABLE IF EXISTS FolderWorkingDir
DROP TABLE IF EXISTS FolderSynchroTime
DROP TABLE IF EXISTS FolderStruct
DROP TABLE IF EXISTS FolderInfo
DROP TABLE IF EXISTS DocCounters
DROP TABLE IF EXISTS DocWorkingDir
DROP TABLE IF EXISTS DocStruct
DROP TABLE IF EXISTS SubVersion
DROP TABLE IF EXISTS DocumentInfo
; ArchiveIdentity stays: an archive emptied and filled again is still the one
; whose identity its storage folders carry.
; ArchiveRoots stays too: the roots the archive marked are still its own.
