// The exit handler list: routines that every way out of the program runs once, in the
// order in which they were added.
#include "support/startup.h"

namespace {

ExitNode head{&head, &head, nullptr};
// The next node whose handler is due while the list is being run; null otherwise. A handler
// that ends the program again (a failing close at exit) goes on from here instead of
// starting over, so no handler runs twice and the ending cannot loop.
ExitNode* due = nullptr;

bool linked(const ExitNode* node) {
    for (const ExitNode* n = head.next; n != &head; n = n->next)
        if (n == node) return true;
    return false;
}

}  // namespace

void exit_list_reset() {
    head.next = &head;
    head.previous = &head;
    due = nullptr;
}

void exit_list_add(ExitNode* node, ExitHandler handler) {
    node->handler = handler;
    if (linked(node)) return;
    node->next = &head;
    node->previous = head.previous;
    head.previous->next = node;
    head.previous = node;
}

bool exit_handlers_started() { return due != nullptr; }

void run_exit_handlers() {
    if (!due) due = head.next;
    while (due != &head) {
        ExitNode* node = due;
        due = node->next;
        if (node->handler) node->handler();
    }
}
