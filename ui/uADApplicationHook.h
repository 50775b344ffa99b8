#pragma once
// A non-visual component through which a form sees every message that
// reaches the application window (JanelaAplicacao): the messaging thread's
// notifications above all. It holds a collection of items, each with an
// OnMessage handler; Activate registers every item's hook with the
// application, in collection order, and Deactivate removes one registration
// per item. A handler that sets Handled stops the message: later hooks do
// not see it.
#include "JanelaAplicacao.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace velurin {

class TadApplicationHook;

using TOnHookMessage = std::function<void(TadApplicationHook *Sender, TMessage &Message, bool &Handled)>;

class THookItems;

class THookItem
{
public:
    explicit THookItem(THookItems *Collection);
    // Called by the application for each message; true means handled.
    bool HookProc(TMessage &Message);

    TOnHookMessage OnMessage;

private:
    THookItems *FCollection;
};

class THookItems
{
public:
    explicit THookItems(TadApplicationHook *AOwner) : FOwner(AOwner) {}
    THookItem *Add();
    THookItem *Items(int Index) const { return FItems.at(size_t(Index)).get(); }
    int Count() const { return int(FItems.size()); }
    TadApplicationHook *GetOwner() const { return FOwner; }
    // Copies the other collection's handlers into this one.
    void Assign(const THookItems &Other);

private:
    TadApplicationHook *FOwner;
    std::vector<std::unique_ptr<THookItem>> FItems;
};

class TadApplicationHook : public QObject
{
    Q_OBJECT
public:
    explicit TadApplicationHook(QObject *AOwner = nullptr);
    ~TadApplicationHook() override;

    void Activate();
    void Deactivate();
    THookItems &Items() { return *FItems; }
    void SetItems(const THookItems &Value) { FItems->Assign(Value); }

private:
    std::unique_ptr<THookItems> FItems;
};

} // namespace velurin
