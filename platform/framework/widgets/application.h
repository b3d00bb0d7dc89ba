// The application object: the Qt application, the message loop, the forms
// it owns and the standard display of exceptions.
//
//   Application().Initialize();
//   Application().CreateForm(TestForm);   // TTestForm* TestForm
//   Application().Run();                  // until the main form closes
//   Application().DestroyComponents();    // frees the forms
//
// The first form created is the main form; Run shows it and runs the loop
// until it closes or Terminate is called. An exception that an event handler
// raises while the loop runs is passed to HandleException: the OnException
// handler when there is one, otherwise ShowException, a message box titled
// with the application's Title holding the exception's message; the loop
// then goes on. Calls other threads hand to the main thread (Synchronize,
// Queue) run inside the loop.
//
// Threads: the main thread only.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "platform/framework/component.h"

namespace tessel {

class TForm;

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;
  std::string ClassName() const override { return "TApplication"; }

  // Makes the Qt application object (once; later calls do nothing) and
  // lets the loop serve calls from other threads.
  void Initialize();
  void Initialize(int& argc, char** argv);

  // Makes a form of class T owned by the application and stores it in
  // `reference` (also when it is the first: then it becomes MainForm). An
  // exception from the form's constructor passes on; the form is then gone.
  template <typename T>
  void CreateForm(T*& reference) {
    Initialize();
    reference = new T(this);
    if (main_form_ == nullptr) SetMainForm(reference);
  }
  TForm* MainForm() const { return main_form_; }
  void SetMainForm(TForm* form);

  // Shows the main form and runs the message loop until the main form
  // closes or Terminate is called; returns at once when Terminate came
  // first. Terminated is false again once it returns.
  void Run();
  // Ends Run (now, or as soon as it starts).
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Handles the events waiting in the loop, then returns.
  void ProcessMessages();

  // The standard exception display: a message box with the message.
  void ShowException(const std::exception& error);
  // What the loop does with an exception from an event handler.
  void HandleException(const std::exception& error);
  void SetOnException(std::function<void(const std::exception&)> handler) {
    on_exception_ = std::move(handler);
  }

  // The title of the application's message boxes; the program's name by
  // default.
  std::string Title() const;
  void SetTitle(const std::string& title) { title_ = title; }

  void Notification(TComponent* component, TOperation operation) override;

 private:
  TForm* main_form_ = nullptr;
  bool terminated_ = false;
  bool running_ = false;
  bool initialized_ = false;
  std::string title_;
  std::function<void(const std::exception&)> on_exception_;
};

// The program's one application object. It is never freed (at exit, what
// its forms' components use may already be gone), so a program frees its
// forms itself with DestroyComponents once Run returns.
TApplication& Application();

}  // namespace tessel
