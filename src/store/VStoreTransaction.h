#pragma once
// VStoreTransaction: the transaction a store hands to its caller so that
// several store writes stand or fall together (a change and its protocol
// row: VActivityProtocol::Commit). The store opens, commits and rolls it back;
// the caller only passes it on to store operations that take one, and runs
// no statement on it (the layers above the store see it as an incomplete
// type and include no database header).
class VDBTransaction;
using VStoreTransaction = VDBTransaction;
