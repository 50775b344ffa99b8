/*
 * Connects collection items to the application window's hooks. Each item passes messages to its
 * OnMessage handler with the owning component as sender. Activate registers one hook per item in
 * collection order, and Deactivate removes them by item pointer.
 */
#include "uADApplicationHook.h"

namespace velurin {

THookItem::THookItem(THookItems *Collection)
    : FCollection(Collection)
{
}

bool THookItem::HookProc(TMessage &Message)
{
    // Starts false, so an item with no OnMessage lets the message through.
    bool Handled = false;
    if (OnMessage)
        OnMessage(FCollection->GetOwner(), Message, Handled);
    return Handled;
}

THookItem *THookItems::Add()
{
    FItems.push_back(std::make_unique<THookItem>(this));
    return FItems.back().get();
}

void THookItems::Assign(const THookItems &Other)
{
    // Without this guard, clearing would destroy the source's items before they are copied.
    if (&Other == this)
        return;
    FItems.clear();
    for (int i = 0; i < Other.Count(); ++i)
        Add()->OnMessage = Other.Items(i)->OnMessage;
}

TadApplicationHook::TadApplicationHook(QObject *AOwner)
    : QObject(AOwner)
    , FItems(std::make_unique<THookItems>(this))
{
}

TadApplicationHook::~TadApplicationHook()
{
    // Removes the item hooks before the items are destroyed with FItems.
    Deactivate();
}

void TadApplicationHook::Activate()
{
    JanelaAplicacao *app = JanelaAplicacao::instancia();
    // With no application instance, nothing is registered.
    if (!app)
        return;
    for (int i = 0; i < FItems->Count(); ++i) {
        THookItem *item = FItems->Items(i);
        // The lambda holds a raw item pointer, so the item must stay alive until it is unhooked.
        app->HookMainWindow(item, [item](TMessage &m) { return item->HookProc(m); });
    }
}

void TadApplicationHook::Deactivate()
{
    JanelaAplicacao *app = JanelaAplicacao::instancia();
    if (!app)
        return;
    for (int i = 0; i < FItems->Count(); ++i)
        app->UnhookMainWindow(FItems->Items(i));
}

} // namespace velurin
