// The secret store on the Secret Service, through libsecret.
//
// libsecret's blocking calls can wait for as long as the D-Bus default
// time-out, and behind a locked or missing keyring they ask the desktop for
// a password prompt. So every operation runs libsecret's asynchronous calls
// on a private main context with a time budget, cancelling them when it runs
// out, and the service object refuses every prompt.

#include <libsecret/secret.h>

#include "core/secret_store.h"

namespace kiv {

namespace {

constexpr const char* kService = "Kivaro";
constexpr const char* kPromptRefused =
    "the keyring is locked or missing and opening it needs a password prompt; unlock the "
    "keyring and try again";

const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema s{};
    s.name = "app.kivaro.Secret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"field", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &kSchema;
}

// A SecretService whose prompts fail at once instead of showing a dialog.
struct NoPromptService {
  SecretService parent;
};
struct NoPromptServiceClass {
  SecretServiceClass parent_class;
};

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, kPromptRefused);
  return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*,
                         GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(self, cancellable, callback, data);
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", kPromptRefused);
  g_object_unref(task);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void no_prompt_class_init(gpointer klass, gpointer) {
  auto* service = SECRET_SERVICE_CLASS(klass);
  service->prompt_sync = refuse_prompt_sync;
  service->prompt_async = refuse_prompt_async;
  service->prompt_finish = refuse_prompt_finish;
}

GType no_prompt_service_type() {
  static const GType type = g_type_register_static_simple(
      SECRET_TYPE_SERVICE, "KivNoPromptSecretService", sizeof(NoPromptServiceClass),
      no_prompt_class_init, sizeof(NoPromptService), nullptr, GTypeFlags(0));
  return type;
}

// Where one asynchronous call leaves its result.
struct Pending {
  GAsyncResult* result = nullptr;
};

void on_ready(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Pending*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

// One operation's private main context and time budget. The calls it starts
// complete on this context; when the budget runs out they are cancelled, and
// a call that ignores the cancellation for another budget is abandoned.
class Budget {
 public:
  explicit Budget(std::chrono::milliseconds budget)
      : budget_(budget), context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    timer_ = g_timeout_source_new(static_cast<guint>(budget.count()));
    g_source_set_callback(timer_, on_time_up, this, nullptr);
    g_source_attach(timer_, context_);
  }
  ~Budget() {
    g_source_destroy(timer_);
    // Callbacks the service still queued here (its proxies' late replies
    // and idle completions) run now; dropped with the context, their data
    // would never be freed.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_source_unref(timer_);
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

  // A fresh slot for the next call; owned by the wait that follows.
  Pending* start() { return new Pending; }

  // The call's result (the caller unrefs it), or nullptr when it was
  // abandoned; its slot is freed unless the call may still write to it.
  GAsyncResult* wait(Pending* pending) {
    while (!pending->result && !abandoned_) g_main_context_iteration(context_, TRUE);
    GAsyncResult* result = pending->result;
    if (result) delete pending;
    return result;
  }

  bool timed_out() const { return timed_out_; }
  std::string time_out_text() const {
    return "no answer within " + std::to_string(budget_.count()) + " ms";
  }

 private:
  static gboolean on_time_up(gpointer data) {
    auto* self = static_cast<Budget*>(data);
    if (!self->timed_out_) {
      self->timed_out_ = true;
      g_cancellable_cancel(self->cancellable_);
      return G_SOURCE_CONTINUE;
    }
    self->abandoned_ = true;
    return G_SOURCE_REMOVE;
  }

  std::chrono::milliseconds budget_;
  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* timer_ = nullptr;
  bool timed_out_ = false;
  bool abandoned_ = false;
};

struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() { g_clear_error(&error); }
  std::string text(const Budget& budget) const {
    if (budget.timed_out()) return budget.time_out_text();
    return error ? error->message : "unknown failure";
  }
};

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(SystemSecretStoreOptions options) : options_(std::move(options)) {}

  Result<std::optional<std::string>> get(std::string_view field) override {
    const std::string what = "Failed to read the secret " + std::string(field) + ": ";
    Budget budget(options_.budget);
    auto service = open(budget);
    if (!service) return err(what + service.error());
    GHashTable* attributes = attributes_for(field);
    Pending* pending = budget.start();
    secret_service_lookup(*service, schema(), attributes, budget.cancellable(), on_ready, pending);
    GAsyncResult* result = budget.wait(pending);
    GErrorText error;
    SecretValue* value = result ? secret_service_lookup_finish(*service, result, &error.error) : nullptr;
    release(*service, attributes, result);
    if (!value) {
      if (!result || error.error) return err(what + error.text(budget));
      return std::optional<std::string>();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> text(std::in_place, bytes, length);
    secret_value_unref(value);
    return text;
  }

  Result<void> set(std::string_view field, std::string_view secret) override {
    const std::string what = "Failed to store the secret " + std::string(field) + ": ";
    Budget budget(options_.budget);
    auto service = open(budget);
    if (!service) return err(what + service.error());
    GHashTable* attributes = attributes_for(field);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = std::string(kService) + " " + std::string(field);
    auto collection = default_collection_path(*service, budget);
    if (!collection) {
      secret_value_unref(value);
      release(*service, attributes, nullptr);
      return err(what + collection.error());
    }
    Pending* pending = budget.start();
    secret_service_store(*service, schema(), attributes, collection->c_str(), label.c_str(), value,
                         budget.cancellable(), on_ready, pending);
    secret_value_unref(value);
    GAsyncResult* result = budget.wait(pending);
    GErrorText error;
    const bool stored = result && secret_service_store_finish(*service, result, &error.error);
    release(*service, attributes, result);
    if (!stored) return err(what + error.text(budget));
    return {};
  }

  Result<void> remove(std::string_view field) override {
    return clear(attributes_for(field), "Failed to remove the secret " + std::string(field) + ": ");
  }

  Result<void> remove_all() override {
    return clear(attributes_for(std::nullopt),
                 "Failed to remove the secrets of " + options_.account + ": ");
  }

 private:
  // The attributes that find one field's item, or every item of the account.
  GHashTable* attributes_for(std::optional<std::string_view> field) const {
    GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(attributes, g_strdup("service"), g_strdup(kService));
    g_hash_table_insert(attributes, g_strdup("account"), g_strdup(options_.account.c_str()));
    if (field)
      g_hash_table_insert(attributes, g_strdup("field"), g_strndup(field->data(), field->size()));
    return attributes;
  }

  static void release(SecretService* service, GHashTable* attributes, GAsyncResult* result) {
    if (result) g_object_unref(result);
    g_hash_table_unref(attributes);
    g_object_unref(service);
  }

  Result<SecretService*> open(Budget& budget) const {
    Pending* pending = budget.start();
    secret_service_open(no_prompt_service_type(), nullptr, SECRET_SERVICE_NONE, budget.cancellable(),
                        on_ready, pending);
    GAsyncResult* result = budget.wait(pending);
    GErrorText error;
    SecretService* service = result ? secret_service_open_finish(result, &error.error) : nullptr;
    if (result) g_object_unref(result);
    if (!service) return err("Secret store unavailable: " + error.text(budget));
    return service;
  }

  // The object path of the collection the "default" alias names, read on
  // its own before the item is written. gnome-keyring resolves an alias in
  // an item's creation from a text it may free while it answers another
  // client's request, so with several writers at once that creation can
  // name a garbled collection, fail, and fall back to creating a new one
  // behind a password prompt. Reading the alias is answered at once. Without
  // a default collection the alias itself is used, and the store refuses the
  // prompt that creating one would need.
  static Result<std::string> default_collection_path(SecretService* service, Budget& budget) {
    Pending* pending = budget.start();
    secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                budget.cancellable(), on_ready, pending);
    GAsyncResult* result = budget.wait(pending);
    GErrorText error;
    SecretCollection* collection = result ? secret_collection_for_alias_finish(result, &error.error) : nullptr;
    if (result) g_object_unref(result);
    if (collection) {
      std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
      g_object_unref(collection);
      return path;
    }
    if (!result || error.error) return err(error.text(budget));
    return std::string(SECRET_COLLECTION_DEFAULT);
  }

  Result<void> clear(GHashTable* attributes, const std::string& what) {
    Budget budget(options_.budget);
    auto service = open(budget);
    if (!service) {
      g_hash_table_unref(attributes);
      return err(what + service.error());
    }
    Pending* pending = budget.start();
    secret_service_clear(*service, schema(), attributes, budget.cancellable(), on_ready, pending);
    GAsyncResult* result = budget.wait(pending);
    GErrorText error;
    // false without an error: there was no item to remove.
    if (result) secret_service_clear_finish(*service, result, &error.error);
    release(*service, attributes, result);
    if (!result || error.error) return err(what + error.text(budget));
    return {};
  }

  SystemSecretStoreOptions options_;
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store(SystemSecretStoreOptions options) {
  return std::make_unique<SecretServiceStore>(std::move(options));
}

}  // namespace kiv
