object TestForm: TTestForm
  Left = 151
  Top = 256
  Width = 448
  Height = 185
  Caption = 'Test Form'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  PixelsPerInch = 96
  TextHeight = 13
  object Button1: TButton
    Left = 160
    Top = 72
    Width = 101
    Height = 25
    Caption = 'Launch Lumo'
    TabOrder = 0
    OnClick = Button1Click
  end
  object TestConnection: TKPDataSetConnection
    RuntimeVisibility = rtEndUser
    DataSet = TestTable
    Left = 116
    Top = 20
  end
  object TestTable: TTesselTable
    Active = True
    AutoDisplayLabels = False
    CopyOnAppend = False
    DatabaseName = 'TestDatabase'
    SessionName = 'Default'
    EngineVersion = '3.30'
    TableName = 'Test'
    Left = 88
    Top = 20
  end
  object TestDatabase: TTesselDatabase
    EngineVersion = '3.30'
    Connected = True
    DatabaseName = 'TestDatabase'
    Directory = 'D:\Temp'
    SessionName = 'Default'
    Left = 60
    Top = 20
  end
  object LumoProject1: TLumoProject
    DLLFile = 'LumoSolo'
    Engine = ReportSystem1
    ProjectFile = 'Test.lmo'
    OnDesignerSave = LumoProject1DesignerSave
    Left = 172
    Top = 20
  end
  object ReportSystem1: TReportSystem
    TitleSetup = 'Output Options'
    TitleStatus = 'Report Status'
    TitlePreview = 'Report Preview'
    SystemFiler.StatusFormat = 'Generating page %p'
    SystemPreview.ZoomFactor = 100
    SystemPrinter.ScaleX = 100
    SystemPrinter.ScaleY = 100
    SystemPrinter.StatusFormat = 'Printing page %p'
    SystemPrinter.Title = 'Pressmark Report'
    SystemPrinter.UnitsFactor = 1
    Left = 144
    Top = 20
  end
end
