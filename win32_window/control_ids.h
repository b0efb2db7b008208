// The window's controls by number, for the window itself and for a program
// that reads it from outside (GetDlgItem): kind plus number, as the layout
// names them.
#pragma once

namespace comdireta::win32 {

enum ControlId : int {
    kButton1 = 101,  // "Leitura X"
    kMemo1,          // replies ("RETORNO:")
    kButton2,        // "Cupom Fiscal"
    kMemo2,          // command frames ("COMANDO STX:")
    kGroupBox1,      // "Abrir Porta"
    kRadioButton1,   // "Com1" to "Com4"
    kRadioButton2,
    kRadioButton3,
    kRadioButton4,
    kButton3,  // "Status"
    kLabel1,   // "COMANDO STX:"
    kLabel3,   // "RETORNO:"
};

// The main window's class name, for FindWindowW.
inline constexpr const wchar_t* kFormClass = L"TForm1";

}  // namespace comdireta::win32
